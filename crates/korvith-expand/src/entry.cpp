// The C entry the Rust `main` calls: the `main` of tools/korvith_expand.cpp, which the build
// script compiles under the name korvith_expand_main.
int korvith_expand_main(int argc, char** argv);

extern "C" int korvith_expand_run(int argc, char** argv) { return korvith_expand_main(argc, argv); }
