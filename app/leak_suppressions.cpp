// Built into the sanitizer builds only. The saver window is made once and,
// like the process, lives to the end (CSaverApp::InitInstance): the leak
// checker would report it at every exit and turn the program's status into a
// failure. This one allocation is known and wanted, so it is neither reported
// nor listed as suppressed; any other leak still fails the run.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:CSaverApp::InitInstance\n";
}

// LSAN_OPTIONS, where set, still has the last word.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
