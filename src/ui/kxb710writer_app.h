// The application object: it runs the main dialog and ends when it closes.
#pragma once

#include <QApplication>

class CKXB710WriterApp : public QApplication {
  public:
    CKXB710WriterApp(int& argc, char** argv);

    // Runs the main dialog modally; the application ends when it returns.
    // The result is the process's exit code.
    int InitInstance();
};
