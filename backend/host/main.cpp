/*
 * Hands the arguments to the host and returns its status.
 */
#include "backend/host/host_main.h"

int main(int argc, char** argv)
{
    return runHost(argc, argv);
}
