// Modules for the loader-error contract cases, built beside the modules
// contract test:
//   contract_provider.dll      exports ContractProviderAnswer;
//   full/contract_provider.dll the same name, also ContractProviderExtra (only
//                              linked against, never loaded);
//   contract_importer.dll      imports both from contract_provider.dll, so
//                              beside the first it lacks an import;
//   absent/contract_absent.dll linked against, never beside the test;
//   contract_needs_absent.dll  imports from it, so a dependency is missing.
#if defined(_WIN32)
#define CONTRACT_MODULE_EXPORT __declspec(dllexport)
#else
#define CONTRACT_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(CONTRACT_IMPORTER)
extern "C" int ContractProviderAnswer();
extern "C" int ContractProviderExtra();

extern "C" CONTRACT_MODULE_EXPORT int ContractImporterAnswer() {
  return ContractProviderAnswer() + ContractProviderExtra();
}
#elif defined(CONTRACT_NEEDS_ABSENT)
extern "C" int ContractAbsentAnswer();

extern "C" CONTRACT_MODULE_EXPORT int ContractNeedsAbsentAnswer() {
  return ContractAbsentAnswer() + 1;
}
#elif defined(CONTRACT_ABSENT)
extern "C" CONTRACT_MODULE_EXPORT int ContractAbsentAnswer() { return 7; }
#else
extern "C" CONTRACT_MODULE_EXPORT int ContractProviderAnswer() { return 40; }
#if defined(CONTRACT_PROVIDER_FULL)
extern "C" CONTRACT_MODULE_EXPORT int ContractProviderExtra() { return 2; }
#endif
#endif
