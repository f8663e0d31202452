/*
 * Creates uniquely named temporary files, filled on construction, reread from disk on request and
 * deleted on destruction.
 */
#include "tempfile.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

std::string temp_path() {
  static std::atomic<unsigned> counter{0};
  // Test processes run side by side; the clock and a random draw keep them apart.
  static const std::string stamp =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
      std::to_string(std::random_device{}());
  auto dir = std::filesystem::temp_directory_path();
  // The stamp is fixed for the process, so the counter tells its paths apart.
  return (dir / ("payfile-" + stamp + "-" + std::to_string(counter++))).string();
}

tempfile::tempfile(const std::string &bytes) : name(temp_path()) {
  std::FILE *f = std::fopen(name.c_str(), "wb");
  if (f == nullptr)
    throw std::runtime_error("cannot create " + name);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only in fclose, so its result counts too; it stands before
  // `ok` so that a short write still closes the file.
  ok = std::fclose(f) == 0 && ok;
  if (!ok)
    throw std::runtime_error("cannot write " + name);
}

tempfile::~tempfile() { std::remove(name.c_str()); }

std::string tempfile::bytes() const {
  std::string s;
  // A file that cannot be opened reads as empty.
  if (std::FILE *f = std::fopen(name.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      s.append(chunk, n);
    std::fclose(f);
  }
  return s;
}
