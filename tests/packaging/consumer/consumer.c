/* Writes a small graymap through lumora, reads it back through the PAM calls
   and checks every sample; packs a bit row. Prints "ok" and ends with 0. */
#include <lumora/lumora.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char* argv[])
{
    enum { cols = 5, rows = 3 };
    FILE* stream;
    gray* row;
    pam record;
    tuple* tuples;
    int r, c;
    const bit bits[10] = {1, 0, 1, 0, 0, 0, 0, 1, 1, 0};
    unsigned char packed[2];

    pgm_init(&argc, argv);
    stream = tmpfile();
    if (!stream)
        pm_error("no temporary file");
    /* Maxval 300 is above 255, so each sample takes two bytes in the raw form; the largest sample
       written is 2 * 100 + 4 = 204. */
    pgm_writepgminit(stream, cols, rows, 300, 0);
    row = (gray*)pm_allocrow(cols, sizeof(gray));
    for (r = 0; r < rows; ++r) {
        for (c = 0; c < cols; ++c)
            row[c] = (gray)(r * 100 + c);
        pgm_writepgmrow(stream, row, cols, 300, 0);
    }
    pm_freerow(row);
    /* The same stream is read back from its start. */
    rewind(stream);

    pnm_readpaminit(stream, &record, (int)sizeof record);
    if (record.width != cols || record.height != rows || record.maxval != 300 ||
        strcmp(record.tuple_type, "GRAYSCALE") != 0)
        pm_error("header read back wrong");
    tuples = pnm_allocpamrow(&record);
    for (r = 0; r < rows; ++r) {
        pnm_readpamrow(&record, tuples);
        for (c = 0; c < cols; ++c)
            if (tuples[c][0] != (sample)(r * 100 + c))
                pm_error("sample %d of row %d read back as %u", c, r, (unsigned)tuples[c][0]);
    }
    fclose(stream);

    /* Bits fill each byte from its most significant bit and the last byte is padded with zeros:
       1010 0001 gives 0xa1, and the remaining 1 0 give 1000 0000, or 0x80. */
    pbm_packrow(bits, 10, packed);
    if (packed[0] != 0xa1 || packed[1] != 0x80)
        pm_error("bits packed as %02x %02x", packed[0], packed[1]);
    pm_releaserows();
    printf("ok\n");
    return 0;
}
