/* A program that reaches the module only through a shared library. */
int fill_lib_check(void);

int main(void)
{
  return fill_lib_check() ? 0 : 1;
}
