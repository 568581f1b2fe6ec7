/*
 * What a host needs to drive an orvi plugin from C or C++ without its
 * classes: the exported function and the plugin object's table of four
 * operations, called by position.
 *
 *   slot 0  void*   Destroy(unsigned int flags)   never frees; not for hosts
 *   slot 1  int32_t Start(const char* directory)
 *   slot 2  int32_t HandleRequest(intptr_t opaque, const char* name, char* parameters)
 *   slot 3  int32_t Stop(void)
 *
 * On 32-bit Windows the slots use the thiscall convention (the object in
 * ECX, arguments on the stack, the callee pops them), as MSVC's own virtual
 * calls do; elsewhere, 32-bit Linux included, the object is simply the first
 * argument of an ordinary call.
 */
#ifndef ORVI_PLUGIN_H
#define ORVI_PLUGIN_H

#include <stdint.h>

#if defined(_WIN32) && defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define ORVI_THISCALL __attribute__((thiscall))
#elif defined(_MSC_VER) && defined(_M_IX86)
/* MSVC allows thiscall on member functions only: without it these pointers
   would silently be cdecl. An MSVC host declares a class with the four
   virtual functions, in this order, instead: orvi_plugin.hpp. */
#error "orvi_plugin.h: MSVC cannot declare thiscall function pointers; include orvi_plugin.hpp"
#else
#define ORVI_THISCALL
#endif

/* GCC, in C and in C++, applies thiscall to these function pointers, as it
   should, but warns that the attribute is meant for class methods. */
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#define ORVI_PLUGIN_POP_DIAGNOSTIC
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrviPlugin OrviPlugin;

typedef struct OrviPluginTable {
    void*(ORVI_THISCALL* Destroy)(OrviPlugin* self, unsigned int flags);
    int32_t(ORVI_THISCALL* Start)(OrviPlugin* self, const char* directory);
    int32_t(ORVI_THISCALL* HandleRequest)(OrviPlugin* self, intptr_t opaque, const char* name,
                                          char* parameters);
    int32_t(ORVI_THISCALL* Stop)(OrviPlugin* self);
} OrviPluginTable;

/* The object starts with the address of its table. */
struct OrviPlugin {
    const OrviPluginTable* table;
};

/* The library's one export, "GetClassObject": the same object every call. */
typedef OrviPlugin* (*OrviGetClassObject)(void);

#ifdef __cplusplus
}
#endif

#ifdef ORVI_PLUGIN_POP_DIAGNOSTIC
#pragma GCC diagnostic pop
#undef ORVI_PLUGIN_POP_DIAGNOSTIC
#endif

#endif
