// Starts the program through headless_main, whose result becomes the exit code.
int headless_main();
int main() { return headless_main(); }
