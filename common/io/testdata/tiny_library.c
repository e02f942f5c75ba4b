/* A tiny loadable library that the dynamic library test must not load. */
int vkx_tiny_answer(int x) { return x * 2 + 42; }
