// Visibility of the plug-in's C entry points: the module is built with hidden
// symbols, so only what carries CNMICCRV_EXPORT leaves it.
#pragma once

#if defined(CNMICCRV_BUILDING_MODULE)
#define CNMICCRV_EXPORT __attribute__((visibility("default")))
#else
#define CNMICCRV_EXPORT
#endif
