// Process entry of the windowed program.
#include "src/app/run.h"

int main() {
    lb::run();
}
