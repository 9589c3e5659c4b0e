// SPDX-License-Identifier: Apache-2.0
/* The least a dynamically linked C program costs to start and end. */
int main(void) { return 0; }
