// Shared objects for the Linux module-check cases, built beside the modules
// contract test:
//   chain_lnk_000.dll  a leaf;
//   chain_lnk_001.dll  needs chain_lnk_000.dll, uses nothing of it, finds it through its
//                      DT_RUNPATH "$ORIGIN/." (the test copies it under
//                      other names, its two names rewritten, into chains,
//                      cycles and a needed name holding $ORIGIN);
//   chain_middle.dll   needs chain_lnk_000.dll and has no run path: the
//                      loader looks in the run path of what loaded it;
//   chain_top.dll      needs chain_middle.dll, DT_RPATH "$ORIGIN";
//   chain_tokens.dll   as chain_lnk_001.dll, its DT_RUNPATH
//                      "$ORIGIN/$LIB:$ORIGIN/$PLATFORM";
//   chain_colons.dll   as chain_lnk_001.dll, its DT_RUNPATH 1.2 million ':'
//                      (the current folder; its string table over 1 MiB).
#define CHAIN_EXPORT __attribute__((visibility("default")))

#if defined(CHAIN_LEAF)
extern "C" CHAIN_EXPORT int ChainLeafAnswer() { return 1; }
#else
extern "C" int ChainLeafAnswer();
#if defined(CHAIN_TOP)
extern "C" int ChainMiddleAnswer();
extern "C" CHAIN_EXPORT int ChainTopAnswer() { return ChainMiddleAnswer() + 1; }
#elif defined(CHAIN_MIDDLE)
extern "C" CHAIN_EXPORT int ChainMiddleAnswer() { return ChainLeafAnswer() + 1; }
#else
// Uses nothing of what it needs (linked with --no-as-needed to keep the
// name), so that copies of it also form cycles with no leaf.
extern "C" CHAIN_EXPORT int ChainLinkAnswer() { return 2; }
#endif
#endif
