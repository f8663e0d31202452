// Throughput of the reader and the enumerator over generated payment files,
// read from the page cache. Each benchmark writes its file once, outside the
// timed loop; one iteration reads the whole file.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <felsorolo.h>
#include <infile.h>

#include "generate.h"

namespace {

constexpr size_t file_size = size_t(64) << 20;

// A generated file on disk, named after its shape, made once per process.
struct data_file {
  std::string path;
  size_t size = 0;
};

data_file make(const gen::shape &sh) {
  std::string name = "payfile-bench-" + std::to_string(sh.max_amounts) + "-" +
                     std::to_string(sh.max_digits) + (sh.crlf ? "-crlf" : "") + ".txt";
  std::string bytes;
  gen::generate(bytes, file_size, sh, 42);
  std::FILE *f = std::fopen(name.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    std::abort();
  std::fclose(f);
  return {name, bytes.size()};
}

// Arguments: max amounts a line, max digits an amount, CR LF (0 or 1).
gen::shape shape_of(const benchmark::State &st) {
  gen::shape sh;
  sh.max_amounts = static_cast<int>(st.range(0));
  sh.max_digits = static_cast<int>(st.range(1));
  sh.crlf = st.range(2) != 0;
  return sh;
}

void Read(benchmark::State &st) {
  data_file d = make(shape_of(st));
  befizetes dx;
  for (auto _ : st) {
    infile x;
    x.Nyit(d.path);
    Statusz sx = norm;
    long records = 0;
    for (x.Read(sx, dx); sx == norm; x.Read(sx, dx))
      ++records;
    benchmark::DoNotOptimize(records);
    x.Zar();
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(d.size));
  std::remove(d.path.c_str());
}

void Enumerate(benchmark::State &st) {
  data_file d = make(shape_of(st));
  for (auto _ : st) {
    felsorolo f(d.path);
    f.First();
    int sum = 0;
    for (;;) {
      sum ^= f.Current().egynl;
      if (f.End())
        break;
      f.Next();
    }
    benchmark::DoNotOptimize(sum);
    f.Zar();
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(d.size));
  std::remove(d.path.c_str());
}

void shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"amounts", "digits", "crlf"});
  b->Args({8, 7, 0}); // the reference shape
  b->Args({8, 7, 1});
  b->Args({0, 1, 0}); // records without amounts
  b->Args({2, 3, 0});
  b->Args({32, 9, 0}); // many long amounts
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Read)->Apply(shapes);
BENCHMARK(Enumerate)->Apply(shapes);

} // namespace

BENCHMARK_MAIN();
