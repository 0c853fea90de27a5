/* Runs a Python script in several lives of the interpreter in one process:
 * initialize, run, finalize, and again. Prints "done" when every round
 * succeeded.
 *
 * usage: <program> <script> <rounds>
 * PYTHONHOME must name the interpreter's installation. */
#include <Python.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <script> <rounds>\n", argv[0]);
        return 2;
    }
    int rounds = atoi(argv[2]);
    for (int i = 0; i < rounds; ++i) {
        Py_Initialize();
        int failed = PyRun_SimpleString(argv[1]);
        fflush(stdout);
        if (Py_FinalizeEx() < 0 || failed) {
            fprintf(stderr, "round %d failed\n", i + 1);
            return 1;
        }
    }
    printf("done\n");
    return 0;
}
