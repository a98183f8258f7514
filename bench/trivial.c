/* The smallest Windows program: the cost of starting one under Wine. */
int main(void) {
    return 0;
}
