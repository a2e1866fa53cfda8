// A shared object that declares no module: LoadLibrary must refuse it.
extern "C" int VWGETRTNS(int n) { return n; }
