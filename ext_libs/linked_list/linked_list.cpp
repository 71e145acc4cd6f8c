/*
 * Implements a singly linked list that allocates and frees its own nodes but stores only the
 * callers' data pointers. Insertion and removal keep head, tail and size in step, and list_destroy
 * is built on removal. list_initialize has to run first, since the other functions read those
 * fields straight away.
 */
#include "ext_libs/linked_list/linked_list.h"

#include <cstdio>
#include <cstdlib>

#include "pelk/pelk_ul/pelk_diag.h"

void list_initialize(linkedList* list, void (*destroy)(void* data))
{
    list->size = 0;
    list->match = nullptr;
    list->destroy = destroy;
    list->head = nullptr;
    list->tail = nullptr;
}

void list_destroy(linkedList* list)
{
    void* data = nullptr;
    while (list_get_size(list) > 0) {
        // Each removal lowers size, which ends the loop. Without a destroy callback the data
        // itself is left alone.
        if (list_remove_next(list, nullptr, &data) == 0 && list->destroy) {
            list->destroy(data);
        }
    }
    list_initialize(list, list->destroy);
    list->destroy = nullptr;
}

int list_insert_next(linkedList* list, listElement* element, const void* data)
{
    listElement* fresh = static_cast<listElement*>(malloc(sizeof(listElement)));
    if (!fresh) {
        pelk_diag(stderr, "list_insert_next : failed to create new element\n");
        return -1;
    }
    fresh->data = const_cast<void*>(data);
    if (!element) {
        // The first element is both head and tail.
        if (list->size == 0) {
            list->tail = fresh;
        }
        fresh->next = list->head;
        list->head = fresh;
    } else {
        if (!element->next) {
            list->tail = fresh;
        }
        fresh->next = element->next;
        element->next = fresh;
    }
    list->size++;
    return 0;
}

int list_remove_next(linkedList* list, listElement* element, void** data)
{
    if (list->size == 0) {
        pelk_diag(stderr, "list_remove_next : cannot remove element from empty list.\n");
        return -1;
    }
    listElement* old;
    if (!element) {
        old = list->head;
        list->head = old->next;
        // size is not yet lowered, so 1 means the list is becoming empty.
        if (list->size == 1) {
            list->tail = nullptr;
        }
    } else {
        if (!element->next) {
            pelk_diag(stderr, "list_remove_next : no element after tail\n");
            return -1;
        }
        old = element->next;
        element->next = old->next;
        if (!element->next) {
            list->tail = element;
        }
    }
    *data = old->data;
    // Frees only the node; the data now belongs to the caller.
    free(old);
    list->size--;
    return 0;
}
