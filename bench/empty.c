// SPDX-License-Identifier: Apache-2.0
/* The least a C program costs to start and end; scripts/bench.sh builds it dynamically linked and
 * as a static position-independent program (the way palavox is linked). */
int main(void) { return 0; }
