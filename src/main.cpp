// Process entry of the windowed program.
#include "src/lib/run.h"

int main() {
    lb::run();
}
