// Linked into every fuzz target. fontconfig keeps the fonts and patterns it
// reads for the rest of the process, out of the leak checker's reach; these
// are made once, not per input, so they are skipped as the test suites skip
// them, and any other leak still stops the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
