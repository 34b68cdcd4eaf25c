// A library without the populate entry, for the loader's test.
extern "C" int somethingElse() { return 1; }
