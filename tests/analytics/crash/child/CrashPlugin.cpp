// A library the crash child loads after the reporter was enabled, and crashes in.
volatile int* volatile gPluginNull = nullptr;

extern "C" __attribute__((noinline, visibility("default"))) void tov_plugin_write_through_null()
{
    *gPluginNull = 7;
}

extern "C" __attribute__((noinline, visibility("default"))) int tov_plugin_crash()
{
    tov_plugin_write_through_null();
    return *gPluginNull;
}
