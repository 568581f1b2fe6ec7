#!/usr/bin/python3
"""Reads a whole result through pyodbc as a Python program would: every value
as text, the values joined with 0xAC, one line per row written to a file.

Usage: pyodbc-rows.py DATA-SOURCE STATEMENT OUTPUT
Prints the number of rows read.
"""
import sys

import pyodbc

source, statement, output = sys.argv[1:4]
connection = pyodbc.connect("DSN=" + source, autocommit=True)
# The host's text is 8-bit: values are decoded as ISO 8859-1, which takes
# every byte as it comes, and written back the same way.
connection.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
cursor = connection.cursor()
cursor.execute(statement)
rows = 0
with open(output, "w", encoding="latin-1", newline="") as out:
    while True:
        block = cursor.fetchmany(1000)
        if not block:
            break
        for row in block:
            out.write("\xac".join("" if value is None else str(value) for value in row))
            out.write("\n")
        rows += len(block)
connection.close()
print(rows)
