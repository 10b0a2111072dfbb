// Modules for the modules contract test, built beside it: a dependency
// ("contract_dependency.dll", large enough that a copy cut in half loses
// part of what the loader maps) and a module that needs it
// ("contract_dependent.dll", which finds it beside itself). The test loads
// copies of the pair with the dependency cut short, as a half-copied update
// of an application that ships several modules leaves them.
#if defined(_WIN32)
#define CONTRACT_MODULE_EXPORT __declspec(dllexport)
#else
#define CONTRACT_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(CONTRACT_DEPENDENT)
extern "C" int ContractDependencyAnswer();

extern "C" CONTRACT_MODULE_EXPORT int ContractDependentAnswer() {
  return ContractDependencyAnswer() + 1;
}
#else
CONTRACT_MODULE_EXPORT int g_contract_dependency_table[64 * 1024] = {1};

extern "C" CONTRACT_MODULE_EXPORT int ContractDependencyAnswer() {
  return 42 + g_contract_dependency_table[0];
}
#endif
