// Added to the stand-in logging library for the tests: a library that uses
// a library of its own, as vendors ship them, so that it loads only when the
// loader finds that library beside it.
extern "C" int QuillonSiblingValue();

namespace {
__attribute__((constructor)) void UseSibling() {
  volatile int value = QuillonSiblingValue();
  (void)value;
}
}  // namespace
