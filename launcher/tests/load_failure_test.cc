// The spellings of an export name that the failure lines recognise.
#include "launcher/load_failure.h"

#include <gtest/gtest.h>

namespace {

TEST(ClassifyExportName, TellsDecoratedAndMangledSpellingsFromOtherNames) {
  const struct {
    const char* exported;
    ExportNameForm form;
  } cases[] = {
      {"QavorinInstance", ExportNameForm::kOther},  // the plain name itself
      // Calling conventions: stdcall as Visual C++ and as mingw-w64 export
      // it, fastcall, and a cdecl underscore.
      {"_QavorinInstance@4", ExportNameForm::kDecorated},
      {"QavorinInstance@4", ExportNameForm::kDecorated},
      {"QavorinInstance@0", ExportNameForm::kDecorated},
      {"@QavorinInstance@8", ExportNameForm::kDecorated},
      {"_QavorinInstance", ExportNameForm::kDecorated},
      // C++: the Itanium ABI (GCC, Clang, mingw-w64) and Visual C++.
      {"_Z15QavorinInstanceP11HINSTANCE__", ExportNameForm::kMangled},
      {"_ZN6vendor15QavorinInstanceEPv", ExportNameForm::kMangled},
      {"?QavorinInstance@@YAHPAUHINSTANCE__@@@Z", ExportNameForm::kMangled},
      {"?QavorinInstance@vendor@@YAHPAX@Z", ExportNameForm::kMangled},
      // Other names that merely contain it.
      {"QavorinInstanceEx", ExportNameForm::kOther},
      {"MyQavorinInstance", ExportNameForm::kOther},
      {"_QavorinInstance@", ExportNameForm::kOther},
      {"QavorinInstance@4x", ExportNameForm::kOther},
      {"__QavorinInstance@4", ExportNameForm::kOther},
      {"_Z16QavorinInstanceXv", ExportNameForm::kOther},
      {"?QavorinInstanceEx@@YAHXZ", ExportNameForm::kOther},
      {"", ExportNameForm::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.form, ClassifyExportName(c.exported, "QavorinInstance")) << c.exported;
  }
}

TEST(DescribeMisnamedExport, NamesTheFirstMisspellingAndTheFix) {
  EXPECT_EQ("", DescribeMisnamedExport({"Other", "QavorinInstanceEx"}, "QavorinInstance"));
  const std::string line =
      DescribeMisnamedExport({"Other", "_QavorinInstance@4", "?QavorinInstance@@YAHXZ"},
                             "QavorinInstance");
  EXPECT_EQ(0u, line.find("It exports \"_QavorinInstance@4\" instead, a decorated name of "
                          "QavorinInstance: declare the function extern \"C\""))
      << line;
}

}  // namespace
