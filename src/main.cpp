// Process entry. Until the windowed shell lands, the program runs its headless shell on standard
// input and output (see larchbow-headless).
int headless_main();
int main() { return headless_main(); }
