#include "app/NorvelMain.h"

int main(int argc, char *argv[])
{
    return norvel::NorvelMain::main(argc, argv);
}
