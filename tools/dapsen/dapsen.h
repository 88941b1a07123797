// dapsen, the nodediff maker: the whole program, called by main with its arguments.
#pragma once

int dapsen_main(int argc, char** argv);
