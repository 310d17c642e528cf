// QV11B: the control panel. Only a first instance, run by root, whose user knows the password
// (or answers both recovery questions) reaches the main window.
#include "controlpanel/QV11BProgram.h"

int main(int argc, char** argv) {
  return morvane::RunQV11B(argc, argv);
}
