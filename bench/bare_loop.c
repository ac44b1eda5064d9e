/* The yardstick: the same bank upload as the updater, in one thread with
 * blocking reads and writes and nothing else. Prints the exchange count.
 * Usage: bare_loop DEVICE HEXFILE BANK */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static int Port;

static void Put(const char* Text)
{
    size_t Left = strlen(Text);
    /* write may take only part of the text, so the loop sends the rest from where it stopped; 0
       ends the run just as -1 does. */
    while (Left > 0) {
        const ssize_t Put = write(Port, Text, Left);
        if (Put <= 0) {
            perror("write");
            exit(1);
        }
        Text += Put;
        Left -= (size_t)Put;
    }
}

/* Reads until Dots "." have come; any other reply ends the run. */
static void Await(int Dots, int AllowText)
{
    while (Dots > 0) {
        char Byte;
        if (read(Port, &Byte, 1) != 1) {
            perror("read");
            exit(1);
        }
        if (Byte == '.')
            --Dots;
        else if (!AllowText) {
            fprintf(stderr, "unexpected reply '%c'\n", Byte);
            exit(1);
        }
    }
}

/* Digits may be 8 at most: Buffer then still ends in the zero that strtoul needs. */
static unsigned Hex(const char* Text, int Digits)
{
    char Buffer[9] = {0};
    memcpy(Buffer, Text, (size_t)Digits);
    return (unsigned)strtoul(Buffer, NULL, 16);
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bare_loop DEVICE HEXFILE BANK\n");
        return 2;
    }
    Port = open(argv[1], O_RDWR | O_NOCTTY);
    FILE* Hexfile = fopen(argv[2], "r");
    if (Port < 0 || !Hexfile) {
        perror("open");
        return 1;
    }
    struct termios Line;
    tcgetattr(Port, &Line);
    cfmakeraw(&Line);
    cfsetspeed(&Line, B57600);
    /* Each read waits for one byte with no time limit, so a silent device holds up the run. */
    Line.c_cc[VMIN] = 1;
    Line.c_cc[VTIME] = 0;
    tcsetattr(Port, TCSANOW, &Line);

    static unsigned char Image[0x8000];
    /* Bytes that no record fills count as 0xFF in the sum. */
    memset(Image, 0xFF, sizeof Image);
    /* Only the first character counts: '0' picks 0x0000 to 0x7FFF, anything else 0x8000 to 0xFFFF. */
    const unsigned Base = argv[3][0] == '0' ? 0x0000 : 0x8000;
    long Exchanges = 0;

    /* As the updater does: answer the device's announcement. */
    for (char Byte = 0; Byte != '%';)
        if (read(Port, &Byte, 1) != 1) {
            perror("read");
            return 1;
        }
    Put("%");
    Await(1, 1);
    Put("28");
    Await(2, 1); /* accepted, then the identification */
    char Command[3] = {'P', argv[3][0], 0};
    Put(Command);
    Await(2, 0); /* accepted, then erased */
    Exchanges += 3;

    char Record[600];
    while (fgets(Record, sizeof Record, Hexfile)) {
        Record[strcspn(Record, "\r\n")] = 0;
        if (Record[0] != ':') continue;
        /* For ":0400000001020304F2" Count is 4, Address 0 and Type 0, and the data digits start at
           index 9. */
        const unsigned Count = Hex(Record + 1, 2), Address = Hex(Record + 3, 4), Type = Hex(Record + 7, 2);
        for (unsigned I = 0; Type == 0 && I < Count; ++I)
            if (Address + I >= Base && Address + I < Base + 0x8000)
                Image[Address + I - Base] = (unsigned char)Hex(Record + 9 + 2 * I, 2);
        strcat(Record, "\r\n");
        /* A record goes out even if its data lies outside the bank; only Image leaves that data
           out. */
        Put(Record);
        Await(1, 0);
        ++Exchanges;
    }
    unsigned Sum = 0;
    for (size_t I = 0; I < sizeof Image; ++I) Sum += Image[I];
    Sum &= 0xFFFF;
    /* Check brings the low byte of the record's sum to 0. A bank of nothing but 0xFF adds up to
       0x7F8000, so Sum is 0x8000, Check is 0x100 - 0x8E = 0x72 and the line reads
       ":0200000C800072". */
    const unsigned Check = (0x100 - ((0x02 + 0x0C + (Sum >> 8) + (Sum & 0xFF)) & 0xFF)) & 0xFF;
    snprintf(Record, sizeof Record, ":0200000C%04X%02X\r\n", Sum, Check);
    Put(Record);
    Await(1, 0);
    Put("FI");
    Await(1, 0);
    Exchanges += 2;
    printf("%ld\n", Exchanges);
    return 0;
}
