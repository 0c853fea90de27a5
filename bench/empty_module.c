/* An extension module with nothing in it: the baseline of
 * bench/import_time.py (what importing any extension module costs). */
#include <Python.h>

static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_pelkar_empty", NULL, -1, NULL,
                                        NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__pelkar_empty(void) { return PyModule_Create(&definition); }
