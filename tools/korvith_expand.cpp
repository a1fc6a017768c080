// korvith-expand: the macro's core run on a .rs file, without rustc.
#include <cstdio>

int main(int argc, char** argv) {
  std::fprintf(stderr, "usage: korvith-expand [--tokens|--parse [--round-trip]] FILE.rs\n");
  return 2;
}
