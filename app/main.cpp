#include "app/shell.h"

int main(int argc, char* argv[])
{
    return Run_Quorel(argc, argv);
}
