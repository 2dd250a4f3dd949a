/* The raw anchor of the application server benchmark: the work of a share
 * done with nothing but the sqlite3 C API and stdio, timed from inside.
 *
 *   sqlite_anchor procesar DB OUTDIR FROM TO COMPANY FIRST COUNT PER_RECORD SQL
 *     runs SQL (the share's SELECT, :P_ parameters bound), writes each row
 *     but those whose account type is ERR as its "|" line to the file of its
 *     kind, syncs, renames and syncs the folder; with PER_RECORD 1 it also
 *     runs one autocommitted prepared UPDATE of a progress row per record,
 *     on a second connection.
 *   sqlite_anchor log DB N
 *     inserts N error rows, one autocommitted prepared INSERT each.
 *
 * Prints the elapsed milliseconds on standard output. */
#define _POSIX_C_SOURCE 200809L
#include <sqlite3.h>

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Reads the monotonic clock, which setting the wall clock does not move, so only differences
   between two calls mean anything. Seconds and nanoseconds both become milliseconds: 2 s and
   500000 ns give 2000.5. */
static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Takes the connection that failed, because the message is that connection's latest error; with a
   null db only the label is printed. It ends the process with code 1, so callers need no error
   path of their own. */
static void die(sqlite3* db, const char* what)
{
    fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    exit(1);
}

static sqlite3* open_db(const char* path)
{
    sqlite3* db = NULL;
    if (sqlite3_open(path, &db) != SQLITE_OK)
        die(db, "open");
    sqlite3_busy_timeout(db, 30000);
    /* With a write-ahead log a reader does not block a writer, which lets procesar commit progress
       updates on one connection while its SELECT is still open on the other. NORMAL leaves out the
       sync of the log at each commit. */
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", NULL, NULL, NULL);
    return db;
}

/* A text column trimmed, "|" CR LF turned into blanks. */
static void put_field(FILE* f, sqlite3_stmt* s, int col)
{
    /* The text is fetched before its length, so the byte count is that of the UTF-8 form. A NULL
       column writes nothing; the caller still writes the separators, so the field is there but
       empty. */
    const unsigned char* t = sqlite3_column_text(s, col);
    int n = sqlite3_column_bytes(s, col), b = 0;
    if (!t)
        return;
    /* The range from tab to CR also takes in LF, VT and FF. For a value of blanks alone b reaches
       n, and neither of the next loops runs. */
    while (b < n && (t[b] == ' ' || (t[b] >= '\t' && t[b] <= '\r')))
        ++b;
    while (n > b && (t[n - 1] == ' ' || (t[n - 1] >= '\t' && t[n - 1] <= '\r')))
        --n;
    /* One blank for each replaced byte keeps a record on one line with its number of fields: "
       A|B " comes out as "A B". */
    for (int i = b; i < n; ++i)
        fputc(t[i] == '|' || t[i] == '\r' || t[i] == '\n' ? ' ' : t[i], f);
}

/* The array starts after the subcommand, so a[0] is the database and a[8] the SQL. Rows are read
   on one connection and written straight to temporary files, which take their final names once the
   loop is over. */
static int procesar(char** a)
{
    const char *path = a[0], *outdir = a[1];
    const int company = atoi(a[4]), first = atoi(a[5]), count = atoi(a[6]), per_record = atoi(a[7]);
    /* Taken before the connections open, so opening and preparing are part of the figure. */
    const double start = now_ms();
    sqlite3* db = open_db(path);
    sqlite3* progress_db = open_db(path);
    sqlite3_stmt* s = NULL;
    if (sqlite3_prepare_v2(db, a[8], -1, &s, NULL) != SQLITE_OK)
        die(db, "prepare");
    /* The argument strings outlive the statement, so SQLite may keep the pointers without copying. */
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":P_FEC_INIC"), a[2], -1, SQLITE_STATIC);
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":P_FEC_FINA"), a[3], -1, SQLITE_STATIC);
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":P_COD_EMPR"), company);
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":P_LIMIT"), count);
    /* The first row is counted from 1 and the offset from 0: first 101 with count 50 binds offset
       100 and limit 50. */
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":P_OFFSET"), first - 1);

    /* Stays null without per-record progress; the loop tests it, and finalizing a null statement
       does nothing. */
    sqlite3_stmt* upd = NULL;
    if (per_record) {
        /* Replaces the row of an earlier run, so that the UPDATE below has a row to change. An
           UPDATE that matches nothing also ends in SQLITE_DONE, and would time less work
           unnoticed. */
        sqlite3_exec(progress_db,
                     "DELETE FROM GN_RGPRO WHERE RMT_IPRO = -1; INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, "
                     "COD_PROG, RMT_THRD, NUM_RGPR, NRO_REGI) VALUES (1, -1, 'ANCHOR', 'ZNmIccrv', 1, 0, 0)",
                     NULL, NULL, NULL);
        if (sqlite3_prepare_v2(progress_db,
                               "UPDATE GN_RGPRO SET COD_EMPL = ?, NOM_EMPL = ?, NRO_REGI = ?, DES_RGPR = ?, "
                               "ACT_HORA = ? WHERE COD_EMPR = 1 AND RMT_IPRO = -1 AND COD_USUA = 'ANCHOR' AND "
                               "COD_PROG = 'ZNmIccrv' AND RMT_THRD = 1",
                               -1, &upd, NULL)
            != SQLITE_OK)
            die(progress_db, "prepare update");
    }

    const char* kinds = "NPA";
    FILE* files[3] = {NULL, NULL, NULL};
    char temp[3][4096], final[3][4096];
    int done = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        ++done;
        /* These pointers belong to the current row of s and end with the next step, so nothing
           keeps them beyond this pass. */
        const char* tip_cont = (const char*)sqlite3_column_text(s, 0);
        const char* tip_cuen = (const char*)sqlite3_column_text(s, 8);
        const char* kind = tip_cont ? strchr(kinds, tip_cont[0]) : NULL;
        if (kind && tip_cuen && strcmp(tip_cuen, "ERR") != 0) {
            /* The position in kinds is the index of the file and of both its names: "P" gives 1. */
            const int k = (int)(kind - kinds);
            /* Opened at the first row of its kind, so a kind without rows leaves no file. The
               temporary file sits in the same folder, which keeps the later rename within one file
               system. */
            if (!files[k]) {
                snprintf(final[k], sizeof final[k], "%s/ANCHOR_%c.TXT", outdir, *kind);
                snprintf(temp[k], sizeof temp[k], "%s/.ANCHOR_%c.TXT.tmp", outdir, *kind);
                files[k] = fopen(temp[k], "wb");
                /* The buffer has to be set before the first write to the stream. */
                setvbuf(files[k], NULL, _IOFBF, 256 * 1024);
            }
            FILE* f = files[k];
            put_field(f, s, 0);
            fputc('|', f);
            const char* fec = (const char*)sqlite3_column_text(s, 1);
            /* Picks year, month and day by position: "2024-01-31" becomes "20240131". */
            fprintf(f, "%.4s%.2s%.2s|", fec, fec + 5, fec + 8);
            put_field(f, s, 4);
            fputc('|', f);
            put_field(f, s, 8);
            fputc('|', f);
            put_field(f, s, 2);
            fputc('|', f);
            put_field(f, s, 5);
            const double terc = sqlite3_column_double(s, 6);
            /* A whole number goes out without decimals, 1000001 as "1000001", and others with two,
               12.5 as "12.50". Both formats take the same two doubles. */
            fprintf(f, floor(terc) == terc ? "|%.0f|%.2f|" : "|%.2f|%.2f|", terc, sqlite3_column_double(s, 7));
            put_field(f, s, 3);
            fputs("\r\n", f);
        }
        /* Outside the test above, so rows that are not written to a file also count and update the
           progress row. */
        if (upd) {
            sqlite3_bind_double(upd, 1, sqlite3_column_double(s, 6));
            /* SQLite must copy this text, since it belongs to the other statement's current row. */
            sqlite3_bind_text(upd, 2, (const char*)sqlite3_column_text(s, 12), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(upd, 3, done);
            sqlite3_bind_text(upd, 4, "Generando archivos de interfaz (hilo 1)", -1, SQLITE_STATIC);
            sqlite3_bind_text(upd, 5, "2024-03-31 12:00:00.000", -1, SQLITE_STATIC);
            if (sqlite3_step(upd) != SQLITE_DONE)
                die(progress_db, "update");
            /* The statement must be reset before it can be bound and stepped again. */
            sqlite3_reset(upd);
        }
    }
    /* Both statements go before their connections, because sqlite3_close refuses a connection that
       still has statements. */
    sqlite3_finalize(s);
    sqlite3_finalize(upd);
    for (int k = 0; k < 3; ++k) {
        if (!files[k])
            continue;
        /* The order matters: the stream's buffer goes to the kernel, the kernel's data to the
           disk, and only then does the file get its final name. */
        fflush(files[k]);
        fsync(fileno(files[k]));
        fclose(files[k]);
        rename(temp[k], final[k]);
    }
    /* The renames are entries of the folder, so the folder needs a sync of its own. */
    const int dir = open(outdir, O_RDONLY);
    fsync(dir);
    close(dir);
    sqlite3_close(db);
    sqlite3_close(progress_db);
    printf("%.3f %d\n", now_ms() - start, done);
    return 0;
}

static int log_rows(char** a)
{
    const int n = atoi(a[1]);
    const double start = now_ms();
    sqlite3* db = open_db(a[0]);
    sqlite3_stmt* ins = NULL;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                           "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('ANCHOR', '2024-03-31 12:00:00.000', "
                           "'A', 1, -1, 'ANCHOR', 'ZNmIccrv', '2024-03-31 00:00:00.000', 1, ?)",
                           -1, &ins, NULL)
        != SQLITE_OK)
        die(db, "prepare");
    char text[512];
    for (int i = 0; i < n; ++i) {
        snprintf(text, sizeof text,
                 "<b>%d:</b>  La cuenta 510506 tiene las dos subcuentas asignadas (SUB_CUE1 '4', SUB_CUE2 '7'); el "
                 "movimiento no se incluye en el ARCHIVO NOMINA (RMT_MOVI=%d;FEC_PROC=20240131;COD_TERC=1000001;"
                 "COD_CUEN=510506)",
                 i + 1, i + 1);
        /* Copied, because the next pass overwrites the buffer. */
        sqlite3_bind_text(ins, 1, text, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE)
            die(db, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    /* Taken before the DELETE, so clearing the rows, found by their -1 mark, is not timed. */
    const double elapsed = now_ms() - start;
    sqlite3_exec(db, "DELETE FROM GN_DLOGE WHERE RMT_LOGP = -1", NULL, NULL, NULL);
    sqlite3_close(db);
    printf("%.3f %d\n", elapsed, n);
    return 0;
}

static const char usage[] = "usage: sqlite_anchor procesar DB OUTDIR FROM TO COMPANY FIRST COUNT PER_RECORD SQL\n"
                            "       sqlite_anchor log DB N\n"
                            "  the raw anchor appserver_bench runs beside \"Procesar\"\n";

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage, stdout);
        return 0;
    }
    /* Eleven arguments are the program, the subcommand and the nine values procesar reads. Other
       forms print the usage and return 2, apart from the 1 of a failed run. */
    if (argc == 11 && strcmp(argv[1], "procesar") == 0)
        return procesar(argv + 2);
    if (argc == 4 && strcmp(argv[1], "log") == 0)
        return log_rows(argv + 2);
    fputs(usage, stderr);
    return 2;
}
