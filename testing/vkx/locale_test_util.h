// Test helper: the locales a user may run the client under, generated with
// localedef into a folder of the test's own (LOCPATH points there while the
// object lives): de_DE.UTF-8, whose decimal point is a comma, and
// ps_AF.UTF-8, whose decimal point is two bytes long (U+066B). use() switches
// the whole process as a Qt application does at start-up; the destructor goes
// back to "C" and removes the folder. Where localedef or the locale sources
// are missing, skipReason() says so and the test should skip.
#ifndef TESTING_VKX_LOCALE_TEST_UTIL_H_
#define TESTING_VKX_LOCALE_TEST_UTIL_H_

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/temp_dir/temp_dir.h"

namespace VKX {

class GeneratedLocales {
 public:
  GeneratedLocales() {
    if (!dir_.ok()) {
      skip_ = "no scratch folder";
      return;
    }
    if (system("command -v localedef >/dev/null 2>&1") != 0) {
      skip_ = "localedef is not installed (Debian package libc-bin)";
      return;
    }
    std::string command;
    for (const char* source : {"de_DE", "ps_AF"}) {
      const std::string definition = std::string("/usr/share/i18n/locales/") + source;
      if (access(definition.c_str(), R_OK) != 0) {
        skip_ = "no locale definition " + definition + " (Debian package locales)";
        return;
      }
      const std::string name = std::string(source) + ".UTF-8";
      // -c: warnings in a definition do not stop the compilation.
      command += "localedef -c -i " + std::string(source) + " -f UTF-8 '" + dir_.Join(name) + "' >/dev/null 2>&1 & ";
      names_.push_back(name);
    }
    command += "wait";
    if (system(command.c_str()) != 0) {
      skip_ = "localedef failed";
      return;
    }
    for (const std::string& name : names_) {
      if (access(dir_.Join(name).c_str(), F_OK) != 0) {
        skip_ = "localedef did not write " + name;
        return;
      }
    }
    const char* old = getenv("LOCPATH");
    hadLocpath_ = old != nullptr;
    if (hadLocpath_) oldLocpath_ = old;
    setenv("LOCPATH", dir_.path().c_str(), 1);
    locpathSet_ = true;
  }
  ~GeneratedLocales() {
    setlocale(LC_ALL, "C");
    if (locpathSet_) {
      if (hadLocpath_) {
        setenv("LOCPATH", oldLocpath_.c_str(), 1);
      } else {
        unsetenv("LOCPATH");
      }
    }
  }
  GeneratedLocales(const GeneratedLocales&) = delete;
  GeneratedLocales& operator=(const GeneratedLocales&) = delete;

  const std::string& skipReason() const { return skip_; }
  const std::vector<std::string>& names() const { return names_; }
  // The whole process runs under `name` from now on (every category).
  bool use(const std::string& name) { return setlocale(LC_ALL, name.c_str()) != nullptr; }

 private:
  testing_temp::TempDir dir_{"vkx_locales_"};  // removed after the destructor's body
  std::string skip_;
  std::vector<std::string> names_;
  bool locpathSet_ = false;
  bool hadLocpath_ = false;
  std::string oldLocpath_;
};

}  // namespace VKX

#endif  // TESTING_VKX_LOCALE_TEST_UTIL_H_
