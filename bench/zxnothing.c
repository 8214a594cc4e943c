/* A program that does nothing: what starting a process costs here, beside
 * the icon rows, whose pages are small enough that start-up is most of a
 * whole run. */
int main(void)
{
    return 0;
}
