// A library whose stub names a soname that is nowhere installed: its first call must stop the
// program with a message naming it.
int late_gone(void) { return 1; }
