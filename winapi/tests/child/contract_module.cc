// A module for the modules contract test, built beside it as
// "contract_module.dll": something real to load, and to copy cut short.
#if defined(_WIN32)
#define CONTRACT_MODULE_EXPORT __declspec(dllexport)
#else
#define CONTRACT_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// Large enough that the module's data lies well past its headers, so that a
// copy cut in half loses part of what the loader maps.
CONTRACT_MODULE_EXPORT int g_contract_module_table[64 * 1024] = {1};

extern "C" CONTRACT_MODULE_EXPORT int ContractModuleAnswer() {
  return 42 + g_contract_module_table[0];
}
