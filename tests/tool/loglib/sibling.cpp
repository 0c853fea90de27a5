// A library that the vendor-style logging library of the tests needs; it
// lies beside that library and is found only through its RUNPATH $ORIGIN.
extern "C" __attribute__((visibility("default"))) int QuillonSiblingValue() { return 7; }
