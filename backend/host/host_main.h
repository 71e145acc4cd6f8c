// The whole host program, from signal set-up to the exit status.
#pragma once

int runHost(int argc, char** argv);
