#ifndef PAYFILE_TESTS_TEMPFILE_H
#define PAYFILE_TESTS_TEMPFILE_H

#include <string>

// A file in the system's temporary directory, removed with the object.
class tempfile {
public:
  // Creates the file holding exactly `bytes`, written in binary.
  explicit tempfile(const std::string &bytes = "");
  tempfile(const tempfile &) = delete;
  tempfile &operator=(const tempfile &) = delete;
  ~tempfile();

  const std::string &path() const { return name; }
  // The file's bytes as they are now.
  std::string bytes() const;

private:
  std::string name;
};

// A fresh path in the temporary directory; nothing is created.
std::string temp_path();

#endif
