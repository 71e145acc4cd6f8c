// Device names: what a name asks for (transport, forced or preferred) and which
// PCI function it names.
#ifndef VANTREL_PELK_NAMES_H
#define VANTREL_PELK_NAMES_H

#include "pelk/pelk_ul/pelk.h"

// Parses a device name. Returns the access type (0 on failure, with errno set and
// the reason on standard error); force tells whether the name forces the transport.
// Path names are accepted only in their canonical form.
MType pelk_parse_name(const char* name, int* force, unsigned* domain, unsigned* bus, unsigned* dev, unsigned* func);

// Reads the four numbers of a canonical PCI function name "dddd:bb:dd.f" or "bb:dd.f";
// 1 when the whole text is such a name with numbers in range, else 0.
int pelk_parse_pci_address(const char* text, unsigned* domain, unsigned* bus, unsigned* dev, unsigned* func);

#endif
