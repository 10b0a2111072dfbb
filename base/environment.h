// Environment variables of the running process, with names and values in
// UTF-8 while the platform works in UTF-16.
#ifndef BASE_ENVIRONMENT_H_
#define BASE_ENVIRONMENT_H_

#include <memory>
#include <string>

namespace base {

class Environment {
 public:
  // The accessor of the running process's environment.
  static std::unique_ptr<Environment> CreateForProcess();

  virtual ~Environment();

  // Whether `name` or, failing that, its case variant exists; its value goes
  // to `value` when given (left untouched otherwise). The first byte decides
  // the variant: a name starting with a lower-case ASCII letter is retried
  // with every ASCII letter upper-cased ("home_dir" -> "HOME_DIR"), one
  // starting with an upper-case letter lower-cased ("Home_Dir" ->
  // "home_dir"); any other name (a digit, '_', a non-ASCII byte, empty) is
  // looked up once. A null name counts as the empty name. An empty value is
  // a value: the variable exists.
  virtual bool GetVariable(const char* name, std::string* value) = 0;

  // GetVariable without the value, through the same lookup.
  virtual bool HasVariable(const char* name);

  // Sets `name` to `value`; an empty value makes an empty variable, it does
  // not remove it. False when the platform refused.
  virtual bool SetVariable(const char* name, const std::string& value) = 0;

  // False when the platform refused.
  virtual bool RemoveVariable(const char* name) = 0;
};

// The environment of this process; holds no copy of it: every call goes to
// the platform.
class ProcessEnvironment : public Environment {
 public:
  bool GetVariable(const char* name, std::string* value) override;
  bool SetVariable(const char* name, const std::string& value) override;
  bool RemoveVariable(const char* name) override;

 private:
  // One exact name, no case variant.
  bool ReadVariable(const char* name, std::string* value);
};

}  // namespace base

#endif  // BASE_ENVIRONMENT_H_
