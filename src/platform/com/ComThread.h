// Per-thread set-up of the automation transport, in the platform's terms: a
// thread calls CoInitialize before it opens a connection or calls a server
// object, and CoUninitialize when done. Calls are counted per thread.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT(0x800401F0);

// S_OK on the first call of the thread, S_FALSE when already initialised.
HRESULT CoInitialize(void* reserved = nullptr);
// Undoes one CoInitialize; extra calls are ignored.
void CoUninitialize();
bool CoIsInitialized();
// Raises Exception "CoInitialize has not been called" on a thread that has not
// initialised.
void CheckCoInitialized();

// Initialises for the life of a scope.
class TComInitializer {
public:
    TComInitializer() { CoInitialize(); }
    ~TComInitializer() { CoUninitialize(); }
    TComInitializer(const TComInitializer&) = delete;
    TComInitializer& operator=(const TComInitializer&) = delete;
};
