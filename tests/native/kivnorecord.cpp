// A shared library without a module record.
extern "C" int kivNoRecord() { return 1; }
