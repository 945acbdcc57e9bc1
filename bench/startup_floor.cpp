// Does nothing, linked with the libraries the command-line fit needs: the
// least a whole run of polyfit can take on this machine, to set its times
// beside.
int main() { return 0; }
