// Does nothing, linked as a C++ program is by default: what starting and
// ending a process costs here.
int main() { return 0; }
