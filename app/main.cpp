// The program's entry: hands over to the framework's start-up, which runs the application
// object (theApp in MainApp.cpp).
#include "MainApp.h"

int main(int argc, char** argv) {
    SetApplicationMetadata();
    return AfxWinMain(argc, argv);
}
