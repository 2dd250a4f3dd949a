// The entry points of the plug-in module CNmIcCrv.odkl, exported by name with
// C linkage. x86-64 Linux has one calling convention (System V), so the
// suite's register and stdcall forms both become plain C functions:
//
// - ZOpLoadDll: argument 1 ignored; 2 to 9 OLE strings (platform/OleAuto.h)
//   by value: read and copied, the caller keeps and frees them.
// - ZOpLoadDllW: the same with zero-terminated UTF-16 pointers, copied,
//   never kept. Null stands for the empty text in both loaders.
//   Both return the screen's window id, or 0 when the screen could not be
//   made (the reason in ZOpUltimoError).
// - getServerGuidNet / getServerNameNet / getServerPublicT: the string result
//   comes back through the caller's result address as a new OLE string the
//   caller frees with SysFreeString; the earlier value there is not freed.
// - getServerGuidNetW / getServerNameNetW / getServerPublicTW: the out
//   argument receives the address of the module's own zero-terminated UTF-16
//   constant, the same on every call while the module is loaded; not freed.
// - CambiarTamano(a, b), CambiarAltura(h): 32-bit integers by value.
// - CambiarTamanoW(a, b): two texts in the OLE string layout holding decimal
//   integers; a text that is not one resizes nothing and leaves the platform's
//   conversion error in ZOpUltimoError.
// - ZOpUltimoError: the text of the error the last export call caught (every
//   other export clears it on entry); empty when none. The module owns it;
//   valid until the next export call.
//
// No exception leaves any of them. All are called on the host's user-interface
// thread.
#pragma once

#include "host/CNmIcCrvExport.h"
#include "platform/OleAuto.h"

#include <cstdint>

extern "C" {

CNMICCRV_EXPORT uint32_t ZOpLoadDll(uint32_t pInIgnorado, BSTR pStProtocolo, BSTR pStAliasCnx, BSTR pStParSrv,
                                    BSTR pStParUsu, BSTR pStParPas, BSTR pStParEmp, BSTR pStParHpv,
                                    BSTR pStVersionFecha);
CNMICCRV_EXPORT uint32_t ZOpLoadDllW(uint32_t pInIgnorado, const char16_t* pStProtocolo, const char16_t* pStAliasCnx,
                                     const char16_t* pStParSrv, const char16_t* pStParUsu, const char16_t* pStParPas,
                                     const char16_t* pStParEmp, const char16_t* pStParHpv,
                                     const char16_t* pStVersionFecha);
CNMICCRV_EXPORT void ZOpUnLoadDll();

CNMICCRV_EXPORT void getServerGuidNet(BSTR* pResultado);
CNMICCRV_EXPORT void getServerNameNet(BSTR* pResultado);
CNMICCRV_EXPORT void getServerPublicT(BSTR* pResultado);
CNMICCRV_EXPORT void getServerGuidNetW(const char16_t** pResultado);
CNMICCRV_EXPORT void getServerNameNetW(const char16_t** pResultado);
CNMICCRV_EXPORT void getServerPublicTW(const char16_t** pResultado);

CNMICCRV_EXPORT void CambiarTamano(int32_t a, int32_t b);
CNMICCRV_EXPORT void CambiarTamanoW(BSTR a, BSTR b);
CNMICCRV_EXPORT void CambiarAltura(int32_t h);

CNMICCRV_EXPORT const char16_t* ZOpUltimoError();

} // extern "C"

// The file name the host loads.
inline constexpr const char* CNmIcCrvModuleName = "CNmIcCrv.odkl";
