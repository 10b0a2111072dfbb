/* The two exports of an application module, Framework.dll, as the launcher
 * Qavorin.exe calls them. C and C++; no other header needed.
 *
 *   #include <qavorin/module.h>
 *
 *   int QavorinInstance(QavorinInstanceHandle instance) {
 *     ... run the application ...
 *     return 0;
 *   }
 *   void RelaunchKeldrinWithNewCommandLineIfNeeded(void) {}
 *
 * The declarations below give both functions C linkage, the C calling
 * convention and the export attribute of the target, so that the module
 * exports them under their plain names on every target without a
 * module-definition file:
 *
 *   Windows (mingw-w64 GCC, Visual C++)  __declspec(dllexport), __cdecl, extern "C"
 *   Linux (GCC, Clang)                   visibility("default"), extern "C"
 *
 * A definition that names another calling convention, WINAPI or __stdcall
 * say, no longer matches the declaration and does not compile on 32-bit
 * Windows: such exports would be named QavorinInstance@4 there, which the
 * launcher never finds. (On 64-bit Windows and on Linux there is one calling
 * convention, and WINAPI changes nothing.)
 *
 * The definitions need not repeat the attributes: a function declared here
 * keeps them.
 *
 * QavorinInstanceHandle is the launcher's instance handle, HINSTANCE: the
 * same type as the HINSTANCE of <windows.h> (in its default STRICT mode) and
 * of the Linux Windows API layer, so a definition may name either. */
#ifndef QAVORIN_MODULE_H_
#define QAVORIN_MODULE_H_

#if defined(_WIN32)
#define QAVORIN_MODULE_EXPORT __declspec(dllexport)
#define QAVORIN_MODULE_CALL __cdecl
#elif defined(__GNUC__)
#define QAVORIN_MODULE_EXPORT __attribute__((visibility("default")))
#define QAVORIN_MODULE_CALL
#else
#error "qavorin/module.h: no export attribute known for this compiler"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* HINSTANCE, declared as <windows.h> declares it. */
struct HINSTANCE__;
typedef struct HINSTANCE__* QavorinInstanceHandle;

/* Called once, on the launcher's main thread, with the launcher's instance
 * handle; runs the application and returns when it is done. The launcher's
 * exit code stays 0 whatever it returns. */
QAVORIN_MODULE_EXPORT int QAVORIN_MODULE_CALL QavorinInstance(QavorinInstanceHandle instance);

/* Called after QavorinInstance has returned (also when the module has no
 * QavorinInstance); its result is ignored. */
QAVORIN_MODULE_EXPORT void QAVORIN_MODULE_CALL RelaunchKeldrinWithNewCommandLineIfNeeded(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QAVORIN_MODULE_H_ */
