#pragma once

// Holds the machine-wide claim on the editor's fixed port 1338 while it lives. ctest's
// LOCK port1338 only orders the tests of one run; two runs at once (two build folders, two
// checkouts) would otherwise bind the port together and reach each other's editor. Uses
// the same lock file as the other tests of the port. Nested claims in one process share it.
class PortClaim {
public:
    PortClaim();
    ~PortClaim();
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // False when the claim could not be had within five minutes.
    bool held() const;
};
