// The library's exported interface (brindle/Brindle.h).
