/*
 * Runs the application object; what InitInstance returns becomes the process's exit code.
 */
#include "kxb710writer_app.h"

int main(int argc, char** argv) {
    CKXB710WriterApp theApp(argc, argv);
    return theApp.InitInstance();
}
