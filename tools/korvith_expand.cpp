// korvith-expand: the macro's core run on a .rs file, without rustc.
//
//   korvith-expand [--verbose] FILE.rs  the file with every `instrument` item expanded
//   korvith-expand --tokens FILE.rs    the tokens rustc would hand a procedural macro
//   korvith-expand --annotate-all [--attribute=TEXT] FILE.rs
//                                      the file with TEXT (by default
//                                      `#[korvith::instrument(skip_all)]`) before every
//                                      function with a body that is not a `const fn`
//   korvith-expand --reprint FILE.rs   the file's tokens through the expansion's printer
//
// FILE may be `-` for standard input. Exit status: 0 done, 1 the input was rejected (the
// error is on stderr as FILE:LINE:COL: error: MESSAGE), 2 usage error, unreadable file or
// a failure of the tool itself (one line on stderr, such as "out of memory").
//
// Each mode is one function `int run_MODE(const Options&)` listed in kModes.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "expand_mode.hpp"
#include "parse_mode.hpp"
#include "source_text.hpp"
#include "syntax/source_map.hpp"
#include "syntax/token.hpp"
#include "syntax/token_dump.hpp"

namespace {

using namespace korvith::syntax;
using korvith::tools::write_stdout;

constexpr const char* kUsage =
    "usage: korvith-expand [--verbose] FILE.rs\n"
    "       korvith-expand --tokens|--parse [--round-trip]|--dump-tree|--reprint FILE.rs\n"
    "       korvith-expand --annotate-all [--attribute=TEXT] FILE.rs\n";

constexpr std::string_view kDefaultAttribute = "#[korvith::instrument(skip_all)]";

struct Options {
  std::string_view mode;                           // the mode flag, e.g. "--tokens"; empty: expand
  std::string file;                                // "-" reads standard input
  bool verbose = false;                            // expand: a note per item on the path it took
  std::string_view attribute = kDefaultAttribute;  // --annotate-all
};

// ---- modes ----

int run_tokens(const Options& opts) {
  korvith::tools::LexedFile in;
  if (const int status = korvith::tools::read_and_lex(opts.file, in)) return status;
  write_stdout(dump_tokens(in.tokens, in.map));
  return 0;
}

// The parse modes live in parse_mode.cpp.
using korvith::tools::ParseMode;
using korvith::tools::run_parse_mode;
int run_parse(const Options& o) { return run_parse_mode(o.file, ParseMode::Parse); }
int run_round_trip(const Options& o) { return run_parse_mode(o.file, ParseMode::RoundTrip); }
int run_dump_tree(const Options& o) { return run_parse_mode(o.file, ParseMode::DumpTree); }

// Expansion, annotation and reprinting live in expand_mode.cpp.
int run_expand(const Options& o) { return korvith::tools::run_expand_mode(o.file, o.verbose); }
int run_annotate_all(const Options& o) {
  return korvith::tools::run_annotate_mode(o.file, o.attribute);
}
int run_reprint(const Options& o) { return korvith::tools::run_reprint_mode(o.file); }

struct ModeEntry {
  std::string_view flag;
  int (*run)(const Options&);
};

constexpr ModeEntry kModes[] = {
    {"--tokens", run_tokens},
    {"--parse", run_parse},  // `--parse --round-trip` is `--round-trip`
    {"--round-trip", run_round_trip},
    {"--dump-tree", run_dump_tree},
    {"--annotate-all", run_annotate_all},
    {"--reprint", run_reprint},
};

// ---- arguments ----

// Fills `opts` from the command line; false with `error` set on a usage error.
bool parse_args(int argc, char** argv, Options& opts, std::string& error) {
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verbose") {
      opts.verbose = true;
      continue;
    }
    if (arg.substr(0, 12) == "--attribute=") {
      opts.attribute = arg.substr(12);
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      bool known = false;
      for (const ModeEntry& m : kModes) {
        if (m.flag == arg) known = true;
      }
      if (!known) {
        error = "unknown option `" + std::string(arg) + "`";
        return false;
      }
      if ((opts.mode == "--parse" && arg == "--round-trip") ||
          (opts.mode == "--round-trip" && arg == "--parse")) {
        opts.mode = "--round-trip";
        continue;
      }
      if (!opts.mode.empty() && opts.mode != arg) {
        error =
            "`" + std::string(opts.mode) + "` and `" + std::string(arg) + "` cannot be combined";
        return false;
      }
      opts.mode = arg;
      continue;
    }
    if (have_file) {
      error = "more than one input file";
      return false;
    }
    opts.file = arg;
    have_file = true;
  }
  if (opts.verbose && !opts.mode.empty()) {
    error = "`--verbose` goes with the expansion only (no mode flag)";
    return false;
  }
  if (opts.attribute != kDefaultAttribute && opts.mode != "--annotate-all") {
    error = "`--attribute` goes with `--annotate-all` only";
    return false;
  }
  if (!have_file) {
    error = "no input file";
    return false;
  }
  return true;
}

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  Options opts;
  std::string error;
  if (!parse_args(argc, argv, opts, error)) {
    std::fprintf(stderr, "korvith-expand: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (opts.mode.empty()) return run_expand(opts);
  for (const ModeEntry& m : kModes) {
    if (m.flag == opts.mode) return m.run(opts);
  }
  return 2;
}

}  // namespace

// Every exception ends the run with one line on stderr and status 2, never an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("korvith-expand: error: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvith-expand: error: %s\n", e.what());
  } catch (...) {
    std::fputs("korvith-expand: error: unknown exception\n", stderr);
  }
  return 2;
}
