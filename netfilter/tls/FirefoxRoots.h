// Firefox's built-in roots as the system trust store. firefox-esr loads its roots module,
// "libnssckbi.so" of its program folder when there is one, before its first connection, in every
// profile; p11-kit's trust module in that place shows it the system store instead (which Debian's
// ca-certificates fills from Mozilla's own set), from a profile's first connection on and with
// nothing written to any profile. A file a package has there is set aside by a local dpkg
// diversion, which an upgrade of firefox-esr follows too (its new file goes aside), and comes
// back at the removal; dpkg's record of the diversion is the note of what was done. The place
// is one of SystemPaths; under a private root, dpkg-divert works on that root.
#pragma once

#include <string>

namespace netfilter {

// p11-kit's trust module takes the place of Firefox's roots; nothing is done where firefox-esr
// is not installed. False with the reason in error.
bool FirefoxReadsTheSystemStore(std::string& error);

// Takes back what FirefoxReadsTheSystemStore did, also after firefox-esr was upgraded or
// removed meanwhile; true when nothing of it is left.
bool FirefoxReadsItsOwnRoots(std::string& error);

}  // namespace netfilter
