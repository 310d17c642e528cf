// QVHelp: the support helper. Run by root, it saves the support request zip on the desktop of
// the user who authenticated to start it.
#include "supporthelper/QVHelpU.h"

int main(int argc, char** argv) {
  return morvane::RunQVHelp(argc, argv);
}
