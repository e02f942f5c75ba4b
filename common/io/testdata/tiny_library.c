/* A tiny shared library that the dynamic library test loads. */
int vkx_tiny_answer(int x) { return x * 2 + 42; }
