// Throughput of the reader and the enumerator over generated payment files,
// read from the page cache. Each benchmark writes its file once, outside the
// timed loop; one iteration reads the whole file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <egyenlegek.h>
#include <felsorolo.h>
#include <infile.h>
#include <payfile/piece.h>

#include "generate.h"
#include "scan/block.h"
#include "scan/kernel.h"

namespace {

constexpr size_t file_size = size_t(64) << 20;

// A generated file on disk, named after its shape, made once per process.
struct data_file {
  std::string path;
  size_t size = 0;
};

data_file make(const gen::shape &sh) {
  std::string name = "payfile-bench-" + std::to_string(sh.max_amounts) + "-" +
                     std::to_string(sh.max_digits) + "-" + std::to_string(sh.max_run) +
                     (sh.crlf ? "-crlf" : "") + ".txt";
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

// The reference shape with runs of 1 to `max_run` records, the argument.
gen::shape runs_of(const benchmark::State &st) {
  gen::shape sh;
  sh.max_run = static_cast<int>(st.range(0));
  return sh;
}

void read_loop(benchmark::State &st, const gen::shape &sh) {
  data_file d = make(sh);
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

void enumerate_loop(benchmark::State &st, const gen::shape &sh) {
  data_file d = make(sh);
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

void Read(benchmark::State &st) { read_loop(st, shape_of(st)); }
void Enumerate(benchmark::State &st) { enumerate_loop(st, shape_of(st)); }
void ReadRuns(benchmark::State &st) { read_loop(st, runs_of(st)); }
void EnumerateRuns(benchmark::State &st) { enumerate_loop(st, runs_of(st)); }

// The bulk enumeration of the reference shape on one thread, the yardstick of
// the pieces below.
void Bulk(benchmark::State &st) {
  data_file d = make(gen::shape());
  payfile::options opt;
  opt.jobs = 1;
  for (auto _ : st) {
    payfile::input in;
    in.open(d.path);
    int sum = 0;
    payfile::egyenlegek(in, opt, [&](const Egyenleg *b, size_t n) {
      for (size_t i = 0; i < n; ++i)
        sum ^= b[i].egynl;
    });
    benchmark::DoNotOptimize(sum);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(d.size));
  std::remove(d.path.c_str());
}

// The same bytes, held in memory, scanned as pieces of about the argument's
// MiB, cut after an LF, and joined.
void Pieces(benchmark::State &st) {
  std::string bytes;
  gen::generate(bytes, file_size, gen::shape(), 42);
  const size_t each = static_cast<size_t>(st.range(0)) << 20;
  const payfile::options opt;
  for (auto _ : st) {
    std::vector<payfile::piece> pieces;
    for (size_t from = 0; from < bytes.size();) {
      size_t to = std::min(bytes.size(), from + each);
      while (to < bytes.size() && bytes[to - 1] != '\n')
        ++to;
      pieces.push_back(payfile::scan_piece(bytes.data() + from, to - from, from == 0, opt));
      from = to;
    }
    int sum = 0;
    payfile::join(pieces.data(), pieces.size(), opt, [&](const Egyenleg *b, size_t n) {
      for (size_t i = 0; i < n; ++i)
        sum ^= b[i].egynl;
    });
    benchmark::DoNotOptimize(sum);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes.size()));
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

// The line kernel alone, at the level given by the argument (0 portable, 1 SSE2,
// 2 AVX2, 3 AVX-512), over the lines of the reference shape held in memory as the
// reader holds them: each line's start found from the LF that the kernel gives,
// or by memchr past a line that it turns down (one longer than 63 bytes).
void Kernel(benchmark::State &st) {
  const auto l = static_cast<payfile_internal::level>(st.range(0));
  const payfile_internal::line_kernel k = payfile_internal::kernel_of(l);
  st.SetLabel(payfile_internal::name_of(l));
  if (k == nullptr) {
    st.SkipWithError("level not available here");
    return;
  }
  std::string bytes;
  gen::generate(bytes, size_t(16) << 20, gen::shape(), 42);
  const size_t size = bytes.size();
  bytes.append(64, '\0');
  const char *end = bytes.data() + size;
  size_t lines = 0, declined = 0;
  for (auto _ : st) {
    payfile_internal::clean_numbers c;
    uint32_t sum = 0;
    lines = declined = 0;
    for (const char *p = bytes.data(); p < end; ++lines) {
      if (k(p, c)) {
        sum += c.sum ^ c.n;
        p = c.lf + 1;
      } else {
        ++declined;
        p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))) + 1;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  st.counters["declined"] = static_cast<double>(declined) / static_cast<double>(lines);
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(lines));
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(size));
}

// The block kernel alone, at the level given by the first argument (its row in
// the level table), over a stretch of whole lines held in memory as the reader holds a
// block, the second argument its size in KiB: the reference shape (third
// argument 0) or lines of 500 to 1500 amounts (1). The runs go to an array that
// is emptied when full, as the caller would.
void Block(benchmark::State &st) {
  using payfile_internal::level;
  const auto l = static_cast<level>(st.range(0));
  st.SetLabel(payfile_internal::name_of(l));
  const payfile_internal::block_kernel k = payfile_internal::level_table[st.range(0)].block;
  if (payfile_internal::kernel_of(l) == nullptr || k == nullptr) {
    st.SkipWithError("level not available here");
    return;
  }
  gen::shape sh;
  if (st.range(2) != 0) {
    sh.min_amounts = 500;
    sh.max_amounts = 1500;
  }
  std::string bytes;
  gen::generate(bytes, static_cast<size_t>(st.range(1)) << 10, sh, 42);
  const size_t size = bytes.size();
  bytes.append(64, '\0');
  const char *begin = bytes.data(), *end = begin + size;
  std::vector<payfile_internal::run> out(4096);
  uint64_t records = 0;
  for (auto _ : st) {
    payfile_internal::block_runs r;
    r.out = out.data();
    r.cap = out.size();
    for (const char *p = begin; p != end;) {
      p = k(p, end, r);
      if (p == end)
        break;
      if (r.n == r.cap)
        r.n = 0;
      else
        p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))) + 1;
    }
    records = r.records;
    benchmark::DoNotOptimize(r.open);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(records));
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(Read)->Apply(shapes);
BENCHMARK(Enumerate)->Apply(shapes);
BENCHMARK(ReadRuns)->ArgName("run")->Arg(1)->Arg(20)->Arg(200)->Arg(5000)->Unit(
    benchmark::kMillisecond);
BENCHMARK(EnumerateRuns)
    ->ArgName("run")
    ->Arg(1)
    ->Arg(20)
    ->Arg(200)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Bulk)->Unit(benchmark::kMillisecond);
BENCHMARK(Pieces)->ArgName("mib")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(Kernel)->ArgName("level")->DenseRange(0, payfile_internal::levels - 1);
BENCHMARK(Block)
    ->ArgNames({"level", "KiB", "long"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, payfile_internal::levels - 1, 1),
                   {256, 16384},
                   {0, 1}});

} // namespace

BENCHMARK_MAIN();
